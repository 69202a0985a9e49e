# The converter on a 50-page text PDF against Ghostscript's tiffg3 device on
# the same PDF at the same resolution (target: at most its time).
if(TARGET orvalis_convert)
  orvalis_add_bench(NAME convert_pdf CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/convert_pdf.cpp LIBS orvalis_convert)
endif()
