# Printer output import speed, MB/s of printer-language input.
orvalis_add_bench(NAME prn_import CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/prn_import.cpp LIBS orvalis_doc orvalis_samples)
