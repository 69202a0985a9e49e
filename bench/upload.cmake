# Uploading a 20-page fine text document to faxsim over loopback: pages per
# second, the time split into coding and sending, and the ratio of the whole
# upload to the coding alone (target: at most 1.5).
if(TARGET orvalis_net AND TARGET faxsim_lib AND TARGET orvalis_codec_testkit)
  orvalis_add_bench(NAME upload SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload.cpp
    LIBS orvalis_net faxsim_lib orvalis_codec_testkit)
endif()
