# plrtool encode as a script uses it, on a 100-page fine text document: one
# page from a seek (page 100 against the page of a 1-page document, time and
# peak memory), and every page coded by `encode FILE OUT` against one
# process per page.
if(TARGET plrtool)
  orvalis_add_bench(NAME plrtool_encode CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/plrtool_encode.cpp LIBS orvalis_doc)
  target_compile_definitions(bench_plrtool_encode PRIVATE PLRTOOL_PROGRAM="$<TARGET_FILE:plrtool>")
  add_dependencies(bench_plrtool_encode plrtool)
endif()
