# The mailing import: a 100,000-line recipients text guessed, read and filtered.
orvalis_add_bench(NAME recipients CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recipients.cpp
  LIBS orvalis_recipients)
