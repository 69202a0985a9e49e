# The raster filter of the virtual printer over arbitrary CUPS raster streams.
if(TARGET orvalis_rasterfilter)
  orvalis_add_fuzz(CORE NAME raster_filter SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_filter.cpp LIBS orvalis_rasterfilter)
endif()
