/* A clock for bench/vcamera.sh, preloaded into shutterlane-cli and into
 * gphoto2 alike (LD_PRELOAD): it times every call a program makes into
 * libgphoto2's camera and driver functions, and notes when a picture takes
 * its name (rename, link). With GP_CALL_CLOCK=FILE it appends one line per
 * event to FILE:
 *
 *   call NAME START_S DURATION_MS     a libgphoto2 call (outermost only)
 *   name PATH TIME_S                  a file took its name
 *   start TIME_S                      when the program's libraries are loaded
 *   total INSIDE_MS                   at exit: the time inside those calls
 *   end TIME_S                        at exit
 *
 * Times are seconds of CLOCK_MONOTONIC. The real functions are looked up in
 * the libraries themselves, so a program that loads libgphoto2 privately
 * (our camera module) is timed too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gphoto2/gphoto2.h>

static double g_inside_ms;
static __thread int g_depth;

static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void note(const char *format, ...)
{
    const char *path = getenv("GP_CALL_CLOCK");
    FILE *file;
    va_list args;

    if (!path || !*path || !(file = fopen(path, "a")))
        return;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fclose(file);
}

static void *real(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen(library, RTLD_NOW);
    return handle ? dlsym(handle, name) : NULL;
}

__attribute__((constructor)) static void started(void)
{
    note("start %.6f\n", now_s());
}

__attribute__((destructor)) static void report(void)
{
    note("total %.3f\n", g_inside_ms);
    note("end %.6f\n", now_s());
}

/* Calls that call each other inside libgphoto2 are counted once. */
#define TIMED(type, name, params, args)                                                  \
    type name params                                                                     \
    {                                                                                    \
        static type(*call) params;                                                       \
        double start;                                                                    \
        type result;                                                                     \
        if (!call)                                                                       \
            call = (type(*) params)real("libgphoto2.so.6", #name);                      \
        start = now_s();                                                                 \
        ++g_depth;                                                                       \
        result = call args;                                                              \
        if (--g_depth == 0) {                                                            \
            const double ms = (now_s() - start) * 1000.0;                               \
            g_inside_ms += ms;                                                           \
            note("call %s %.6f %.3f\n", #name, start, ms);                               \
        }                                                                                \
        return result;                                                                   \
    }

TIMED(int, gp_abilities_list_load, (CameraAbilitiesList * list, GPContext *context), (list, context))
TIMED(int, gp_abilities_list_detect, (CameraAbilitiesList * list, GPPortInfoList *info, CameraList *l, GPContext *c),
      (list, info, l, c))
TIMED(int, gp_camera_autodetect, (CameraList * list, GPContext *context), (list, context))
TIMED(int, gp_camera_init, (Camera * camera, GPContext *context), (camera, context))
TIMED(int, gp_camera_exit, (Camera * camera, GPContext *context), (camera, context))
TIMED(int, gp_camera_capture, (Camera * camera, CameraCaptureType type, CameraFilePath *path, GPContext *context),
      (camera, type, path, context))
TIMED(int, gp_camera_trigger_capture, (Camera * camera, GPContext *context), (camera, context))
TIMED(int, gp_camera_wait_for_event, (Camera * camera, int timeout, CameraEventType *type, void **data, GPContext *c),
      (camera, timeout, type, data, c))
TIMED(int, gp_camera_capture_preview, (Camera * camera, CameraFile *file, GPContext *context), (camera, file, context))
TIMED(int, gp_camera_file_get, (Camera * camera, const char *folder, const char *file, CameraFileType type,
                                CameraFile *camera_file, GPContext *context),
      (camera, folder, file, type, camera_file, context))
TIMED(int, gp_camera_file_read, (Camera * camera, const char *folder, const char *file, CameraFileType type,
                                 uint64_t offset, char *buf, uint64_t *size, GPContext *context),
      (camera, folder, file, type, offset, buf, size, context))
TIMED(int, gp_camera_file_get_info, (Camera * camera, const char *folder, const char *file, CameraFileInfo *info,
                                     GPContext *context),
      (camera, folder, file, info, context))
TIMED(int, gp_camera_file_delete, (Camera * camera, const char *folder, const char *file, GPContext *context),
      (camera, folder, file, context))
TIMED(int, gp_camera_folder_list_files, (Camera * camera, const char *folder, CameraList *list, GPContext *context),
      (camera, folder, list, context))
TIMED(int, gp_camera_get_single_config, (Camera * camera, const char *name, CameraWidget **widget, GPContext *c),
      (camera, name, widget, c))
TIMED(int, gp_camera_set_single_config, (Camera * camera, const char *name, CameraWidget *widget, GPContext *c),
      (camera, name, widget, c))
TIMED(int, gp_camera_get_config, (Camera * camera, CameraWidget **window, GPContext *context), (camera, window, context))
TIMED(int, gp_camera_set_config, (Camera * camera, CameraWidget *window, GPContext *context), (camera, window, context))

/* A name a picture took, when the call succeeded. */
#define NAMING(name)                                                                     \
    int name(const char *from, const char *to)                                           \
    {                                                                                    \
        static int (*call)(const char *, const char *);                                  \
        int result;                                                                      \
        if (!call)                                                                       \
            call = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, #name);         \
        result = call(from, to);                                                         \
        if (result == 0)                                                                 \
            note("name %s %.6f\n", to, now_s());                                         \
        return result;                                                                   \
    }

NAMING(rename)
NAMING(link)
