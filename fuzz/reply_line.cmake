# The reply-line reader of the session transport: server bytes in, reply codes out.
orvalis_add_fuzz(NAME reply_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/reply_line.cpp LIBS orvalis_net CORE)
