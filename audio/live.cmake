# Live transcription counts user-perceived characters and checks locale texts with ICU.
target_link_libraries(tev_audio PRIVATE PkgConfig::ICU)
