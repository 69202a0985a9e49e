# Object editing on a fine page with 200 lines in full-page mode on 1000 x 800:
# one drag step recomposed (target under 2 ms) and undo/redo of the page
# (target under 1 ms).
if(TARGET pelodesk_lib AND TARGET Ligne)
  orvalis_add_bench(NAME editor SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor.cpp LIBS pelodesk_lib)
  add_dependencies(bench_editor Ligne Unknown PLRPaint)
  target_compile_definitions(bench_editor PRIVATE "ORVALIS_STAGE_DIR=\"${ORVALIS_STAGE_DIR}\"")
endif()
