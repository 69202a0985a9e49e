# The row coder against libtiff's CCITTRLE encoder on white, text and dithered
# fine pages, with the plain-read floor, printing the ratios the coder targets.
if(TARGET orvalis_codec_testkit)
  orvalis_add_bench(NAME codec CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp
    LIBS orvalis_codec_testkit)
endif()
