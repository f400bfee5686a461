// The open-API fake as a program: open-api-fake --scenario FILE --out DIR [--port N] [--run-seconds N]
// Prints "open-api-fake port: <port>" once listening; ends on SIGTERM/SIGINT or after the run time.
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "fake_open_api.hpp"

// Returns 2 for bad usage, 1 when loading the scenario or running the fake throws, and 0 after a
// signal or the time limit.
int main(int argc, char** argv) {
  std::string scenario_path;
  std::string out_dir;
  unsigned long port = 0;
  long run_seconds = -1;
  // Options come as name and value pairs, hence the step of two; a repeated option keeps its last
  // value.
  for (int at = 1; at + 1 < argc; at += 2) {
    const std::string option = argv[at];
    const std::string value = argv[at + 1];
    if (option == "--scenario") scenario_path = value;
    else if (option == "--out") out_dir = value;
    else if (option == "--port") port = std::stoul(value);
    else if (option == "--run-seconds") run_seconds = std::stol(value);
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  if (scenario_path.empty() || out_dir.empty()) {
    std::cerr << "usage: open-api-fake --scenario FILE --out DIR [--port N] [--run-seconds N]\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // New threads inherit this mask, so either signal stays pending for the wait below instead of
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start
  try {
    std::ifstream in(scenario_path);
    const auto scenario = nimbo_test::open_api_fake::FakeScenario::from_json(nlohmann::json::parse(in));
    nimbo_test::open_api_fake::FakeOpenApi fake(scenario);
    // Set before start, so the first request already finds its output directory.
    fake.set_output_directory(out_dir);
    fake.start(static_cast<std::uint16_t>(port));
    std::cout << "open-api-fake port: " << fake.port() << std::endl;
    timespec limit{run_seconds >= 0 ? run_seconds : 0, 0};
    // With 5 the wait returns -1 after five seconds, reported as run time over; 0 only polls for a
    // pending signal, and a negative value waits without limit.
    const int received = run_seconds >= 0 ? sigtimedwait(&signals, nullptr, &limit) : sigwaitinfo(&signals, nullptr);
    std::cout << "open-api-fake ends: " << (received > 0 ? "signal" : "run time over") << std::endl;
    fake.stop();
  } catch (const std::exception& error) {
    std::cerr << "open-api-fake error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
