# The quick sender's phone book ("annuaire.txt") and the number taken back
# from a shown entry.
if(TARGET dovsend_lib)
  orvalis_add_fuzz(NAME phone_book
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone_book.cpp
    LIBS dovsend_lib)
endif()
