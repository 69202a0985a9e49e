# The converter's type detection and its in-memory decoders (images, text).
orvalis_add_fuzz(NAME convert_detect CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/convert_detect.cpp LIBS orvalis_convert)
