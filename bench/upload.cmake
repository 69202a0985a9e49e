# Uploading 20- and 100-page fine text documents to faxsim over loopback: pages per
# second, how busy the coders were, and the ratio of the whole
# upload to the coding alone (target: at most 1.25).
if(TARGET orvalis_net AND TARGET faxsim_lib AND TARGET orvalis_codec_testkit)
  orvalis_add_bench(NAME upload SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload.cpp
    LIBS orvalis_net faxsim_lib orvalis_codec_testkit)
endif()
