# Notification texts are cut by user-perceived characters, which needs ICU.
target_link_libraries(tev_audio PRIVATE PkgConfig::ICU)
