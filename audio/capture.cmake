# The system capture logs the streams it skips and retries: no event tells the pages of them.
target_link_libraries(tev_audio PRIVATE spdlog::spdlog)
