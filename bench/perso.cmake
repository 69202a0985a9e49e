# Personalization fields: building the 256-glyph cache of a 12 pt field
# (target: under 5 ms), and a 10-recipient mailing with one field against the
# same mailing without it (target: at most 1.1 times).
if(TARGET perso_field AND TARGET orvalis_toolhost AND TARGET faxsim_lib AND TARGET orvalis_codec_testkit)
  orvalis_add_bench(NAME perso SOURCES ${CMAKE_CURRENT_LIST_DIR}/perso.cpp
    LIBS perso_field orvalis_toolhost orvalis_net faxsim_lib orvalis_codec_testkit)
  add_dependencies(bench_perso perso Unknown)
  target_compile_definitions(bench_perso PRIVATE "PERSO_STAGE_DIR=\"${ORVALIS_STAGE_DIR}\"")
endif()
