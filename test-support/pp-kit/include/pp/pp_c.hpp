#pragma once

// The C boundary between a plug-in module and its host: ids, values, result codes, the module's
// entries and the host interfaces a module looks up by name.

#include <cstdint>

extern "C" {

using PP_Module = std::int32_t;
using PP_Instance = std::int32_t;
using PP_Resource = std::int32_t;  // 0 is no resource
using PP_Bool = std::int32_t;

inline constexpr PP_Bool PP_FALSE = 0;
inline constexpr PP_Bool PP_TRUE = 1;

inline constexpr std::int32_t PP_OK = 0;
inline constexpr std::int32_t PP_OK_COMPLETIONPENDING = -1;
inline constexpr std::int32_t PP_ERROR_FAILED = -2;
inline constexpr std::int32_t PP_ERROR_ABORTED = -3;
inline constexpr std::int32_t PP_ERROR_BADARGUMENT = -4;
inline constexpr std::int32_t PP_ERROR_BADRESOURCE = -5;
inline constexpr std::int32_t PP_ERROR_INPROGRESS = -11;

struct PP_Point {
  std::int32_t x;
  std::int32_t y;
};
struct PP_Size {
  std::int32_t width;
  std::int32_t height;
};
struct PP_Rect {
  PP_Point point;
  PP_Size size;
};

enum PP_ImageDataFormat : std::int32_t { PP_IMAGEDATAFORMAT_BGRA_PREMUL = 0, PP_IMAGEDATAFORMAT_RGBA_PREMUL = 1 };

struct PP_ImageDataDesc {
  PP_ImageDataFormat format;
  PP_Size size;
  std::int32_t stride;  // bytes from one row to the next, at least width * 4
};

enum PP_VarType : std::int32_t { PP_VARTYPE_UNDEFINED = 0, PP_VARTYPE_INT32 = 1 };
struct PP_Var {
  PP_VarType type;
  std::int32_t value;
};

using PP_CompletionCallback_Func = void (*)(void* user_data, std::int32_t result);
// A required callback (flags 0) always runs, later, on the main thread; an optional one
// (flags 1) may be skipped when the call completes at once.
inline constexpr std::int32_t PP_COMPLETIONCALLBACK_FLAG_NONE = 0;
inline constexpr std::int32_t PP_COMPLETIONCALLBACK_FLAG_OPTIONAL = 1;
struct PP_CompletionCallback {
  PP_CompletionCallback_Func func;
  void* user_data;
  std::int32_t flags;
};

using PPB_GetInterface = const void* (*)(const char* interface_name);

#define PPB_CORE_INTERFACE "PPB_Core;1.0"
struct PPB_Core {
  void (*AddRefResource)(PP_Resource resource);
  void (*ReleaseResource)(PP_Resource resource);
  // Runs the callback on the main thread after at least delay_ms, with `result`.
  void (*CallOnMainThread)(std::int32_t delay_ms, PP_CompletionCallback callback, std::int32_t result);
  PP_Bool (*IsMainThread)();
};

#define PPB_INSTANCE_INTERFACE "PPB_Instance;1.0"
struct PPB_Instance {
  // Binds a graphics context to the instance (0 unbinds).
  PP_Bool (*BindGraphics)(PP_Instance instance, PP_Resource device);
};

#define PPB_GRAPHICS_2D_INTERFACE "PPB_Graphics2D;1.1"
struct PPB_Graphics2D {
  PP_Resource (*Create)(PP_Instance instance, const PP_Size* size, PP_Bool is_always_opaque);
  PP_Bool (*Describe)(PP_Resource graphics, PP_Size* size, PP_Bool* is_always_opaque);
  void (*PaintImageData)(PP_Resource graphics, PP_Resource image, const PP_Point* top_left);
  // PP_OK_COMPLETIONPENDING when the callback will run; an error code otherwise (the host does
  // not run the callback then).
  std::int32_t (*Flush)(PP_Resource graphics, PP_CompletionCallback callback);
  PP_Bool (*SetScale)(PP_Resource graphics, float scale);
};

#define PPB_IMAGEDATA_INTERFACE "PPB_ImageData;1.0"
struct PPB_ImageData {
  // The pixels are not cleared unless init_to_zero is set.
  PP_Resource (*Create)(PP_Instance instance, PP_ImageDataFormat format, const PP_Size* size, PP_Bool init_to_zero);
  PP_Bool (*Describe)(PP_Resource image, PP_ImageDataDesc* description);
  void* (*Map)(PP_Resource image);
  void (*Unmap)(PP_Resource image);
};

#define PPB_MESSAGING_INTERFACE "PPB_Messaging;1.0"
struct PPB_Messaging {
  void (*PostMessage)(PP_Instance instance, PP_Var message);
};

#define PPP_INSTANCE_INTERFACE "PPP_Instance;1.1"
struct PPP_Instance {
  PP_Bool (*DidCreate)(PP_Instance instance, std::uint32_t argc, const char* argn[], const char* argv[]);
  void (*DidDestroy)(PP_Instance instance);
  void (*DidChangeView)(PP_Instance instance, const PP_Rect* position, const PP_Rect* clip);
  void (*DidChangeFocus)(PP_Instance instance, PP_Bool has_focus);
  PP_Bool (*HandleDocumentLoad)(PP_Instance instance, PP_Resource url_loader);
};

// The module's entries, defined by the kit.
using PPP_InitializeModule_Func = std::int32_t (*)(PP_Module module, PPB_GetInterface get_browser_interface);
using PPP_GetInterface_Func = const void* (*)(const char* interface_name);
using PPP_ShutdownModule_Func = void (*)();

}  // extern "C"
