# The page view: rebuilding a fine page in full-page mode on 1000 x 800, and
# recomposing after one object moved (targets: under 10 ms and 2 ms).
if(TARGET pelodesk_lib)
  orvalis_add_bench(NAME pelodesk_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/pelodesk_view.cpp LIBS pelodesk_lib)
  foreach(staged Unknown PLRPaint)
    if(TARGET ${staged})
      add_dependencies(bench_pelodesk_view ${staged})
    endif()
  endforeach()
  target_compile_definitions(bench_pelodesk_view PRIVATE "ORVALIS_STAGE_DIR=\"${ORVALIS_STAGE_DIR}\"")
endif()
