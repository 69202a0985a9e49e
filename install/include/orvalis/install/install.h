/* libinstall.so: creates and removes the virtual printer "Orvalis" with its
 * driver, port and monitor. Each export takes the calling window (a QWidget*
 * or NULL), a pointer the library does not use, and a text. The library
 * exports these four names and nothing else; no exception leaves them.
 *
 * The printing system is the CUPS server libcups names (CUPS_SERVER); its
 * server folders come from ORVALIS_CUPS_SERVERBIN (default /usr/lib/cups)
 * and ORVALIS_CUPS_DRIVERDIR (default /usr/share/orvalis/driver). Without a
 * display (no DISPLAY or WAYLAND_DISPLAY and no QApplication, or
 * ORVALIS_HEADLESS=1) the progress texts and messages go to standard output. */
#ifndef ORVALIS_INSTALL_H
#define ORVALIS_INSTALL_H

#ifdef __cplusplus
extern "C" {
#endif

#define ORVALIS_INSTALL_EXPORT __attribute__((visibility("default")))

/* A result the caller must look at: a status, a count or memory to free. */
#if defined(__GNUC__) || defined(__clang__)
#define ORVALIS_INSTALL_CHECK __attribute__((warn_unused_result))
#else
#define ORVALIS_INSTALL_CHECK
#endif

/* Installs the printer from the files of the folder text (NULL or "": no
 * copies). 1 when the printer was installed (or the system cannot have it),
 * 0 when a step failed. */
ORVALIS_INSTALL_EXPORT ORVALIS_INSTALL_CHECK int Install(void* window, void* unused, const char* text);
/* Removes the printer, its driver, port and monitor; 1 done, 0 a step failed. */
ORVALIS_INSTALL_EXPORT ORVALIS_INSTALL_CHECK int UninstInitialize(void* window, void* unused, const char* text);
/* Does nothing; always 0. */
ORVALIS_INSTALL_EXPORT ORVALIS_INSTALL_CHECK int UninstUnInitialize(void* window, void* unused, const char* text);
/* Fills text (a buffer of at least 255 bytes) with the printer driver folder,
 * or empties it and shows the error; always 0. */
ORVALIS_INSTALL_EXPORT ORVALIS_INSTALL_CHECK int GetPrinterDir(void* window, void* unused, char* text);

#ifdef __cplusplus
}
#endif

#endif
