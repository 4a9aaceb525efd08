/* Forced into libudfread's own sources when they are compiled: what the library prints on
   standard error goes to udf_messages.cpp instead, which keeps it for the error of the read that
   failed. Nothing else of the library changes. */
#ifndef TARVIK_UDF_MESSAGES_H
#define TARVIK_UDF_MESSAGES_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
int tarvik_udf_message(FILE* stream, const char* format, ...);
#ifdef __cplusplus
}
#endif

#ifndef TARVIK_UDF_MESSAGES_IMPLEMENTATION
#define fprintf tarvik_udf_message
#endif

#endif
