import { Placeholder } from "../../components/Placeholder";
import type { TodoKind } from "./todos";

export interface TodosSearch {
  category?: TodoKind;
  group?: "added";
}

export function TodosScreen({ search: _search }: { search: TodosSearch }) {
  return <Placeholder title="To-dos" />;
}
