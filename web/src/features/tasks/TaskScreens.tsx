import { Placeholder } from "../../components/Placeholder";

export interface TasksSearch {
  view?: "upcoming" | "all";
  filter?: "active" | "paused" | "completed";
  suggestion?: string;
  run?: string;
}

/** "/tasks". */
export function TasksScreen({ search: _search }: { search: TasksSearch }) {
  return <Placeholder title="Tasks" />;
}

/** "/tasks/new". */
export function TaskNewScreen({ search: _search }: { search: TasksSearch }) {
  return <Placeholder title="New task" />;
}

/** "/tasks/$taskId". */
export function TaskScreen({ taskId: _id, search: _search }: { taskId: string; search: TasksSearch }) {
  return <Placeholder title="Task" />;
}

/** "/tasks/$taskId/edit". */
export function TaskEditScreen({ taskId: _id, search: _search }: { taskId: string; search: TasksSearch }) {
  return <Placeholder title="Edit task" />;
}
