// The recognizer layer: requests decoded one after another on a thread of the recognizer's own.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/speech/linux/decoder.h"

namespace tev::speech {
namespace {

struct TaskState {
  explicit TaskState(RecognitionHandler h) : handler(std::move(h)) {}
  RecognitionHandler handler;
  // Worker thread only:
  bool cancelled = false;
  bool ended = false;
  bool had_audio = false;
  std::string last_partial;
};

struct Operation {
  enum class Kind { Append, End, Cancel } kind;
  std::shared_ptr<TaskState> task;
  std::vector<int16_t> samples;
};

// The queue between the callers and the recognizer's thread; tasks keep it alive, so a task
// that outlives its recognizer posts into a queue nobody reads, harmlessly.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Operation> operations;
  bool stopping = false;

  void post(Operation operation) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      operations.push_back(std::move(operation));
    }
    changed.notify_one();
  }
};

class Task final : public RecognitionTask {
 public:
  Task(std::shared_ptr<Inbox> inbox, std::shared_ptr<TaskState> state)
      : inbox_(std::move(inbox)), state_(std::move(state)) {}

  void append(std::span<const float> samples) override {
    if (samples.empty()) return;
    Operation operation{Operation::Kind::Append, state_, {}};
    detail::to_pcm16(samples, operation.samples);
    inbox_->post(std::move(operation));
  }
  void end_audio() override { inbox_->post({Operation::Kind::End, state_, {}}); }
  void cancel() override { inbox_->post({Operation::Kind::Cancel, state_, {}}); }

 private:
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<TaskState> state_;
};

class PocketsphinxRecognizer final : public Recognizer {
 public:
  PocketsphinxRecognizer(SpeechModel model, DecoderOptions options)
      : model_(std::move(model)),
        options_(std::move(options)),
        inbox_(std::make_shared<Inbox>()),
        thread_([this] { run(); }) {}

  ~PocketsphinxRecognizer() override {
    {
      std::lock_guard lock(inbox_->mutex);
      inbox_->stopping = true;
    }
    inbox_->changed.notify_all();
    thread_.join();
  }

  std::shared_ptr<RecognitionTask> start_task(RecognitionHandler handler) override {
    return std::make_shared<Task>(inbox_, std::make_shared<TaskState>(std::move(handler)));
  }

 private:
  void run() {
    while (true) {
      Operation operation;
      {
        std::unique_lock lock(inbox_->mutex);
        inbox_->changed.wait(lock, [&] { return inbox_->stopping || !inbox_->operations.empty(); });
        if (inbox_->stopping) break;
        operation = std::move(inbox_->operations.front());
        inbox_->operations.pop_front();
      }
      handle(operation);
    }
    active_.reset();
    decoder_.reset();  // back to the cache for the next recording
  }

  bool ensure_decoder() {
    if (!decoder_ && !load_failed_) {
      decoder_ = detail::acquire_decoder(model_, options_);
      load_failed_ = !decoder_;
    }
    return static_cast<bool>(decoder_);
  }

  void handle(Operation& operation) {
    TaskState& task = *operation.task;
    switch (operation.kind) {
      case Operation::Kind::Append:
        if (task.cancelled || task.ended) return;
        if (!ensure_decoder()) {
          fail(task);
          return;
        }
        if (active_ != operation.task) {
          if (active_) finish_active();
          if (!decoder_->start_utterance()) {
            fail(task);
            return;
          }
          active_ = operation.task;
        }
        task.had_audio = true;
        decoder_->process(operation.samples);
        deliver_partial(task);
        return;
      case Operation::Kind::End:
        if (task.cancelled || task.ended) return;
        task.ended = true;
        if (active_ == operation.task) {
          finish_active();
        } else if (!task.had_audio) {
          deliver(task, RecognitionResult{{}, true});
        }
        return;
      case Operation::Kind::Cancel:
        task.cancelled = true;
        if (active_ == operation.task) {
          decoder_->end_utterance();
          active_.reset();
        }
        return;
    }
  }

  void deliver_partial(TaskState& task) {
    std::string text = decoder_->hypothesis();
    if (text.empty() || text == task.last_partial) return;
    task.last_partial = text;
    deliver(task, RecognitionResult{{std::move(text), {}}, false});
  }

  void finish_active() {
    std::shared_ptr<TaskState> task = std::move(active_);
    active_.reset();
    task->ended = true;
    decoder_->end_utterance();
    RecognitionResult result;
    result.is_final = true;
    result.best_transcription.segments = decoder_->words(0);
    for (const WordSegment& word : result.best_transcription.segments) {
      if (!result.best_transcription.formatted_string.empty()) {
        result.best_transcription.formatted_string += ' ';
      }
      result.best_transcription.formatted_string += word.substring;
    }
    deliver(*task, result);
    detail::release_freed_memory();
  }

  static void deliver(TaskState& task, const RecognitionResult& result) {
    if (!task.cancelled && task.handler) task.handler(&result, nullptr);
  }

  void fail(TaskState& task) {
    task.ended = true;
    const RecognitionError error{"tev.speech", 1,
                                 "The speech model for " + model_.locale + " could not be loaded"};
    if (!task.cancelled && task.handler) task.handler(nullptr, &error);
  }

  const SpeechModel model_;
  const DecoderOptions options_;
  std::shared_ptr<Inbox> inbox_;
  // Recognizer thread only:
  detail::DecoderLease decoder_{nullptr, {}};
  bool load_failed_ = false;
  std::shared_ptr<TaskState> active_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

std::unique_ptr<Recognizer> make_recognizer(const SpeechModel& model,
                                            const DecoderOptions& options) {
  if (!model.installed) return nullptr;
  return std::make_unique<PocketsphinxRecognizer>(model, options);
}

}  // namespace tev::speech
