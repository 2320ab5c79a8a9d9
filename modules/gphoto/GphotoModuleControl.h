/*
 * GphotoModuleControl.h: the extra export of the camera module over
 * libgphoto2, for tests.
 *
 * The module is built once and installed under the file names of the
 * catalogue rows whose cameras it serves (Type0006.md3 for the D800 and
 * D800E, and so on). Each loaded copy looks up the file name it was loaded as
 * and lists only cameras of that row's models.
 *
 * Tests replace the library calls by a scripted camera: they load the module
 * file with dlopen (keeping the handle for the whole test, so that the
 * program's own loading of the same path reaches the same copy), look up
 * "GphotoModuleSetPort" and hand it a gpcam::IGpPort (modules/gphoto/GpPort.h)
 * that stays alive until it is taken back with a null pointer. A module object
 * uses the port that was set when it was opened.
 */
#ifndef SHUTTERLANE_GPHOTO_MODULE_CONTROL_H
#define SHUTTERLANE_GPHOTO_MODULE_CONTROL_H

#define GPHOTO_MODULE_SET_PORT_NAME "GphotoModuleSetPort"

/* port: a gpcam::IGpPort*, or null for libgphoto2 itself. */
typedef void (*GphotoModuleSetPortProc)(void* port);

/* Environment variable: "1" keeps each picture on the camera's memory card
   as well (capture target card), "0" takes it from the camera's memory only.
   Overrides the setting "keep-on-card" of the file
   $XDG_CONFIG_HOME/shutterlane/gphoto.conf (default ~/.config/...). */
#define GPHOTO_KEEP_ON_CARD_ENV "SHUTTERLANE_GPHOTO_KEEP_ON_CARD"

#endif /* SHUTTERLANE_GPHOTO_MODULE_CONTROL_H */
