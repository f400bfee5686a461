/*
 * Connects the plugin host to the painting code: CreateModule hands out a new module, whose
 * CreateInstance hands out a heap-allocated ExampleInstance for the given PP_Instance handle.
 */
#include "vezudu-source/demo_photo_module.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "vezudu-source/example_instance.hpp"

namespace photo_e {

DemoPhotoModule::~DemoPhotoModule() { (void)crossed_shared_zoviviroz::crossed_system_run_time::base_wait_on_10(); }

pp::Instance* DemoPhotoModule::CreateInstance(PP_Instance instance) { return new ExampleInstance(instance); }

}  // namespace photo_e

namespace pp {

Module* CreateModule() { return new photo_e::DemoPhotoModule(); }

}  // namespace pp
