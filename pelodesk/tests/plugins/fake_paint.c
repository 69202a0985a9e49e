/* A stand-in display library with chosen exports, for the start-up messages.
 * MISSING names the one export left out; INIT_RESULT is what Init returns. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int32_t g_context;

EXPORT int Init(void** handle)
{
    *handle = INIT_RESULT ? (void*)&g_context : (void*)0;
    return INIT_RESULT;
}
#if MISSING != 1
EXPORT void StretchBW2Gray(void)
{
}
#endif
#if MISSING != 2
EXPORT int InitStretchAllign(void)
{
    return 1;
}
#endif
EXPORT void intFaxToScreen(void)
{
}
EXPORT void intScreenToFax(void) { }
EXPORT void rectFaxToScreen(void) { }
EXPORT void rectScreenToFax(void) { }
#if MISSING != 8
EXPORT void Destroy(void** handle)
{
    *handle = 0;
}
#endif
