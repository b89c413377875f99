// Dictation in the page uses the microphone too; the detector is told so it does not take it
// for a call. Overlapping dictations count as one: one start, a renewal every 15 s, one end.

export const SELF_AUDIO_RENEW_MS = 15_000;

export function createSelfAudioSignal(send: (active: boolean) => Promise<unknown>, timers = { setInterval, clearInterval }) {
  let count = 0;
  let renew: ReturnType<typeof setInterval> | null = null;
  const signal = (active: boolean) => void send(active).catch(() => {});
  return {
    begin(): () => void {
      let ended = false;
      count += 1;
      if (count === 1) {
        signal(true);
        renew = timers.setInterval(() => signal(true), SELF_AUDIO_RENEW_MS);
      }
      return () => {
        if (ended) return;
        ended = true;
        count -= 1;
        if (count === 0) {
          if (renew !== null) timers.clearInterval(renew);
          renew = null;
          signal(false);
        }
      };
    },
  };
}
