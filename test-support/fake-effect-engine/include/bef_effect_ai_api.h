#pragma once

// The face-effect engine's C interface as the face-effect plugin calls it. Every call returns 0
// for success and an error status otherwise; the handle is made by bef_effect_ai_create.

#ifdef __cplusplus
extern "C" {
#endif

typedef void* bef_effect_handle_t;

// One picture handed to the engine: 4 bytes a pixel, rows of `stride` bytes.
typedef struct bef_effect_image_t {
  const unsigned char* data;
  int width;
  int height;
  int stride;
  int reserved_0;
  int reserved_1;
} bef_effect_image_t;

typedef int (*bef_effect_log_func_t)(int level, const char* message);

int bef_effect_ai_create(bef_effect_handle_t* out);
int bef_effect_ai_set_log_to_local_func(bef_effect_log_func_t log);
int bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api);
int bef_effect_ai_init(bef_effect_handle_t handle, int width, int height, const char* model_dir, const char* device_name);
int bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode, int order);
int bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle, const char** paths, int count);
int bef_effect_ai_composer_update_node(bef_effect_handle_t handle, const char* path, const char* key, float value);
int bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle, const char* path);
int bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type, float value);
int bef_effect_ai_set_render_cache_texture_with_buffer(bef_effect_handle_t handle, const char* key,
                                                       const bef_effect_image_t* image);
int bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width, int height);
int bef_effect_ai_algorithm_texture(bef_effect_handle_t handle, unsigned int src_texture, double time_stamp);
int bef_effect_ai_process_texture(bef_effect_handle_t handle, unsigned int src_texture, unsigned int dst_texture,
                                  double time_stamp);

// The stand-in's journal: every call so far as a JSON array of {fn, tid, args, result}; the text
// stays valid until the next call of this function.
const char* fake_bef_journal_json(void);

#ifdef __cplusplus
}
#endif
