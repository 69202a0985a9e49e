# The PDF filter of the virtual printer over arbitrary job options and PDFs.
if(TARGET orvalis_pdffilter)
  orvalis_add_fuzz(CORE NAME pdf_filter SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_filter.cpp LIBS orvalis_pdffilter)
endif()
