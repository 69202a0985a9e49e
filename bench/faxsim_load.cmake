# faxsim under load: 100 concurrent senders of a 20-page fine text document
# (all received; time and peak memory printed), and the memory one session's
# pages hold in the service; with ORVALIS_SOAK_SECONDS=600 also the 10-minute
# soak at 10 sessions a second (run by hand).
if(TARGET orvalis_net AND TARGET faxsim_lib AND TARGET orvalis_codec_testkit)
  orvalis_add_bench(NAME faxsim_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsim_load.cpp
    LIBS orvalis_net faxsim_lib orvalis_codec_testkit)
endif()
