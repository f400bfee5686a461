/*
 * Fills a request that asks one engine for its device list, with the device type fixed to video;
 * the engine pointer travels as a plain 64-bit number and is not examined here.
 */
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/to_zizud_request_extra/to_zizud_30_get_device_list_request.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
    to_zizud_30_get_device_list_request {

ToZizud30GetDeviceListRequest generate_request(std::uint64_t engine_ptr) {
  ToZizud30GetDeviceListRequest request;
  request.set_engine_ptr(engine_ptr);
  request.set_device_type_field_which(ToZizud30GetDeviceListRequest::VideoDevice);
  return request;
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::to_zizud_30_get_device_list_request
