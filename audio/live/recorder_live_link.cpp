// The recorder's hooks into live transcription: a real recording's track writers reach the
// process-wide controller, which keeps them until its last call on their queues has returned.
#include "audio/live/live_transcription.h"
#include "audio/recorder/recorder.h"

namespace TevAudio {

namespace {

class SharedLiveLink final : public RecorderLiveLink {
 public:
  void attachRecorders(const std::vector<std::shared_ptr<TrackRecorder>>& tracks) override {
    LiveTranscription::shared().attachRecorders(tracks);
  }
  void recordingStopped() override { LiveTranscription::shared().recordingStopped(); }
};

}  // namespace

std::shared_ptr<RecorderLiveLink> processLiveLink() { return std::make_shared<SharedLiveLink>(); }

}  // namespace TevAudio
