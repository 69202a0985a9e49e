/* plr32nt.so: the minidriver library of the virtual printer "Orvalis", kept
 * with its one entry for the record; CUPS uses the PPD and the raster filter.
 * The library exports bInitProc and nothing else. */
#ifndef ORVALIS_PLR32NT_H
#define ORVALIS_PLR32NT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The minidriver initialisation entry: takes any arguments, returns 1 (TRUE). */
__attribute__((visibility("default"))) int bInitProc(void);

#ifdef __cplusplus
}
#endif

#endif
