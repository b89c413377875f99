import { describe, expect, it } from "vitest";
import { agentTaskListPollInterval, agentTaskPollInterval, listPollInterval } from "./polling";

describe("list polling", () => {
  it.each([
    { processing: true, socketUp: false, want: 30_000 },
    { processing: true, socketUp: true, want: false },
    { processing: false, socketUp: false, want: false },
    { processing: false, socketUp: true, want: false },
  ])("processing $processing, socket up $socketUp → $want", ({ processing, socketUp, want }) => {
    expect(listPollInterval(processing, socketUp)).toBe(want);
  });

  it.each([
    { name: "no list yet", tasks: undefined, want: false },
    { name: "empty", tasks: [], want: false },
    { name: "all finished", tasks: ["succeeded", "failed", "cancelled"], want: false },
    { name: "one running", tasks: ["succeeded", "running"], want: 6_000 },
    { name: "queued", tasks: ["queued"], want: 6_000 },
    { name: "waiting for an answer", tasks: ["failed", "waiting_input"], want: 6_000 },
    { name: "waiting for approval", tasks: ["waiting_approval"], want: 6_000 },
    { name: "scheduled", tasks: ["scheduled"], want: 6_000 },
    { name: "paused", tasks: ["paused"], want: 6_000 },
  ])("agent tasks: $name → $want", ({ tasks, want }) => {
    expect(agentTaskListPollInterval(tasks?.map((status) => ({ status })))).toBe(want);
  });

  it.each([
    { status: undefined, want: 6_000 },
    { status: "running", want: 6_000 },
    { status: "waiting_input", want: 6_000 },
    { status: "succeeded", want: false },
    { status: "failed", want: false },
    { status: "cancelled", want: false },
  ])("one agent task $status → $want", ({ status, want }) => {
    expect(agentTaskPollInterval(status === undefined ? undefined : { status })).toBe(want);
  });
});
