# StretchBW2Gray of a fine text page to 600 x 783 against Qt's smooth
# QImage::scaled on the same page, printing the speed-up (target >= 3).
# Links Qt Gui, so it is no core benchmark.
if(TARGET PLRPaint AND NOT ORVALIS_WITHOUT_QT)
  find_package(Qt6 COMPONENTS Gui)
  if(Qt6Gui_FOUND)
    orvalis_add_bench(NAME plrpaint SOURCES ${CMAKE_CURRENT_LIST_DIR}/plrpaint.cpp
      LIBS plrpaint_headers Qt6::Gui ${CMAKE_DL_LIBS})
    add_dependencies(bench_plrpaint PLRPaint)
    target_compile_definitions(bench_plrpaint PRIVATE PLRPAINT_STAGED_LIBRARY="$<TARGET_FILE:PLRPaint>")
  endif()
endif()
