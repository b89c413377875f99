// To-dos: kinds, grouping and word search.

export const TODO_KINDS = ["email", "calendar", "messages", "tracker", "docs", "research", "plans", "other"] as const;
export type TodoKind = (typeof TODO_KINDS)[number];
