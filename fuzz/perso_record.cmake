# A personalization field's stored record (16,496 bytes from a document) as
# the tool reads it: terminators forced, size and flags clamped, keys parsed,
# glyphs built and the text laid out and drawn; and the Windows-1252 text
# conversions with their round trip.
if(TARGET perso_field)
  orvalis_add_fuzz(NAME perso_record
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/perso_record.cpp
    LIBS perso_field)
endif()
