// The design system: every screen builds on these.
export { Button, buttonClass, type ButtonProps, type ButtonVariant } from "./Button";
export { Card } from "./Card";
export { Chip, type ChipTone } from "./Chip";
export { cn } from "./cn";
export { Dialog, DialogClose, Sheet } from "./Dialog";
export { IconButton } from "./IconButton";
export { Field, Input, Textarea } from "./Input";
export { Kbd } from "./Kbd";
export { Menu, MenuItem, MenuLabel, MenuSeparator, MenuSub } from "./Menu";
export { Page, PageHeader, SectionHeading } from "./Page";
export { Popover, PopoverClose } from "./Popover";
export { SegmentedControl, type Segment } from "./SegmentedControl";
export { Spinner } from "./Spinner";
export { EmptyState, ErrorState, Skeleton, SkeletonRows } from "./States";
export { Switch } from "./Switch";
export { Tab, TabList, TabPanel, Tabs } from "./Tabs";
export { Tooltip, TooltipProvider } from "./Tooltip";
