# Plain-text decoding and layout.
orvalis_add_fuzz(NAME text_layout CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_layout.cpp LIBS orvalis_convert)
