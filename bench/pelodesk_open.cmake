# Pelodesk opening a generated 1,000-page document offscreen: time to the
# first shown page and peak memory (targets: under 1 s and 100 MB), against
# a 1-page document.
if(TARGET pelodesk_lib)
  orvalis_add_bench(NAME pelodesk_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/pelodesk_open.cpp LIBS pelodesk_lib)
  foreach(staged Unknown PLRPaint)
    if(TARGET ${staged})
      add_dependencies(bench_pelodesk_open ${staged})
    endif()
  endforeach()
  target_compile_definitions(bench_pelodesk_open PRIVATE "ORVALIS_STAGE_DIR=\"${ORVALIS_STAGE_DIR}\"")
endif()
