// The task screens' state kept in the address.
export interface TasksSearch {
  view?: "upcoming" | "all";
  filter?: "active" | "paused" | "completed";
  suggestion?: string;
  run?: string;
}
