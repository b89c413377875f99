// Dictation into the composer through the web view's speech recognition, where it has one.
import { useCallback, useEffect, useRef, useState } from "react";
import { dictationSelfAudio } from "../detection/store";
import { dictatedText, dictationErrorText } from "./chat";

interface RecognitionResult {
  0: { transcript: string };
  isFinal: boolean;
}
interface RecognitionEvent {
  results: ArrayLike<RecognitionResult>;
}
interface Recognition {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((e: RecognitionEvent) => void) | null;
  onerror: ((e: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}
type RecognitionCtor = new () => Recognition;

function recognitionClass(): RecognitionCtor | null {
  const w = window as unknown as { SpeechRecognition?: RecognitionCtor; webkitSpeechRecognition?: RecognitionCtor };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

export function useDictation(getText: () => string, setText: (text: string) => void) {
  const supported = recognitionClass() !== null;
  const [listening, setListening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const current = useRef<{ recognition: Recognition; cancelled: boolean; endSelfAudio: (() => void) | null } | null>(null);

  // While any dictation runs in the page, the desktop side hears that the microphone is the
  // person's own, so that meeting detection does not take it for a call.
  const finish = useCallback((session: { endSelfAudio: (() => void) | null }) => {
    session.endSelfAudio?.();
    session.endSelfAudio = null;
  }, []);

  const start = useCallback(() => {
    const Ctor = recognitionClass();
    if (!Ctor || current.current) return;
    const recognition = new Ctor();
    recognition.lang = navigator.language || "en-US";
    recognition.continuous = true;
    recognition.interimResults = true;
    const before = getText();
    const session: { recognition: Recognition; cancelled: boolean; endSelfAudio: (() => void) | null } = { recognition, cancelled: false, endSelfAudio: null };
    recognition.onresult = (e) => {
      if (session.cancelled) return;
      const pieces = Array.from(e.results, (r) => r[0].transcript);
      setText(dictatedText(before, pieces));
    };
    recognition.onerror = (e) => {
      const text = dictationErrorText(e.error);
      if (text) setError(text);
    };
    recognition.onend = () => {
      finish(session);
      if (current.current === session) current.current = null;
      setListening(false);
    };
    current.current = session;
    setError(null);
    try {
      recognition.start();
      session.endSelfAudio = dictationSelfAudio.begin();
      setListening(true);
    } catch {
      current.current = null;
      setError("Dictation stopped. Try again.");
    }
  }, [finish, getText, setText]);

  const stop = useCallback(() => {
    current.current?.recognition.stop();
  }, []);

  /** Typing or sending: the results of the running dictation are no longer applied. */
  const cancel = useCallback(() => {
    const session = current.current;
    if (!session) return;
    session.cancelled = true;
    session.recognition.abort();
    current.current = null;
    finish(session);
    setListening(false);
  }, [finish]);

  useEffect(() => () => cancel(), [cancel]);

  return { supported, listening, error, start, stop, cancel };
}
