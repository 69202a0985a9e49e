# Normalizing and deduplicating 100,000 and 1,000,000 fax numbers with the
# number table against std::unordered_set, printing the ratios (target: the
# table no slower than the set at both sizes).
if(TARGET orvalis_numbers)
  orvalis_add_bench(NAME numbers CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/numbers.cpp LIBS orvalis_numbers)
endif()
