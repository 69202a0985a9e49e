# The whole print path by hand, without a CUPS server: pdftoorvalis on a text
# PDF (and, for comparison, Ghostscript's cups device into rastertoorvalis),
# then the import and the coding of every page, against Ghostscript's own
# fax device on the same PDF; and a white page coded by a whole plrtool
# process against tiffcp. Prints the ratios of one run (medians when
# repeated).
if(TARGET rastertoorvalis AND TARGET pdftoorvalis AND TARGET plrtool AND TARGET orvalis_codec)
  orvalis_add_bench(NAME print_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_path.cpp LIBS orvalis_codec orvalis_doc)
  target_compile_definitions(bench_print_path PRIVATE
    RASTERTOORVALIS_PROGRAM="$<TARGET_FILE:rastertoorvalis>" PDFTOORVALIS_PROGRAM="$<TARGET_FILE:pdftoorvalis>"
    PLRTOOL_PROGRAM="$<TARGET_FILE:plrtool>" ORVALIS_PPD="${ORVALIS_PRINTER_DIR}/Orvalis.ppd")
  add_dependencies(bench_print_path rastertoorvalis pdftoorvalis plrtool)
endif()
