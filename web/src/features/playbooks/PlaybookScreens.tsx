// The playbook screens, loaded together on first use.
export { PlaybooksScreen, type PlaybooksSearch } from "./Library";
export { PlaybookScreen } from "./PlaybookPage";
export { PlaybookEditScreen, PlaybookNewScreen } from "./Editor";
export { SharedPlaybookScreen } from "./Shared";
