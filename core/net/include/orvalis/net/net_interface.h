/* The record through which a tool plug-in talks to the fax server while a
 * page is uploaded (the plug-in's QueryNetData receives it). C and C++.
 *
 * The host MUST fill all four fields and keep them valid for the duration of
 * the QueryNetData call; the plug-in MUST pass the owner it was given with the
 * record and the connection field back unchanged, and MUST NOT keep the record
 * after QueryNetData returns. The functions block; they return at once with a
 * failure when the user stops the transmission. */
#ifndef ORVALIS_NET_INTERFACE_H
#define ORVALIS_NET_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The tool plug-in contract (orvalis_tool.h) declares the same record; the
 * guard keeps one definition when both headers are included. */
#ifndef ORVALIS_NET_INTERFACE_RECORD
#define ORVALIS_NET_INTERFACE_RECORD
typedef struct NetInterface {
    /* The connection, opaque to the plug-in (the socket descriptor). */
    void* connection;
    /* Sends text and CR LF, reads the reply: the code 0..999, -1 when the line
     * could not be sent, -2 when no reply could be read. */
    int32_t (*SendCommand)(void* window, void* connection, const char* text);
    /* Reads the next reply line: the code 0..999, or -2. */
    int32_t (*ReadReply)(void* window, void* connection);
    /* Sends length bytes: length when everything was sent, else -1. */
    int32_t (*SendBytes)(void* window, void* connection, const void* buffer, int32_t length);
} NetInterface;
#endif

#ifdef __cplusplus
}
#endif

#endif
