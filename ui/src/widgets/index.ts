export { Button, IconButton, type ButtonVariant } from './Button';
export { TextInput, Field } from './Form';
export { Badge, StatusDot, ProgressBar, type Tone } from './Status';
export { Spinner } from './Spinner';
export {
  LoadingBlock,
  Skeleton,
  EmptyState,
  Panel,
  PageHeader,
  SectionHeader,
  PropertyRow,
  Divider,
  Kbd,
} from './Layout';
export { Segmented, Tabs, type ChoiceItem } from './Choice';
export { Notice, ErrorBox, ErrorCard, RetryBox } from './Notice';
export { Modal, focusableIn } from './Modal';
export { useDataLoader, type DataLoader } from './useDataLoader';
