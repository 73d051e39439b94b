// Enter in a form's field submits it, as a member expects; a press that ends
// a composition (an input method choosing a character) does not.
import type { KeyboardEvent } from "react";

export function submitOnEnter(submit: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing || event.repeat) return;
    if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    event.preventDefault();
    submit();
  };
}
