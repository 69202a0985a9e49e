# Peak memory of faxsend sending a 100-page document to faxsim on loopback
# against a 1-page document (target: at most 1.25 times), with and without
# the journal of sent faxes.
if(TARGET faxsend AND TARGET faxsim)
  orvalis_add_bench(NAME faxsend_memory CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsend_memory.cpp LIBS orvalis_doc)
  target_compile_definitions(bench_faxsend_memory PRIVATE
    FAXSEND_PROGRAM="$<TARGET_FILE:faxsend>" FAXSIM_PROGRAM="$<TARGET_FILE:faxsim>")
  add_dependencies(bench_faxsend_memory faxsend faxsim)
endif()
