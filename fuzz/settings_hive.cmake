# The settings hive reader over arbitrary file contents, with a round trip:
# what it reads, written back, reads the same again.
orvalis_add_fuzz(NAME settings_hive CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_hive.cpp
  LIBS orvalis_platform_internal)
