# The row coder and page coder over any page shape and content.
orvalis_add_fuzz(NAME codec CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec.cpp LIBS orvalis_codec)
