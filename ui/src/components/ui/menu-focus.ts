// Where the focus goes as a menu closes, for the dropdown and the context
// menu alike. Closed by a pick that opened a dialog which has the focus now,
// the menu leaves it there: the dialog gives it back to the control or the
// row that opened it when it closes (lib/keyboard-focus.ts). Closed any other
// way (Escape, a press outside, a pick that opens no dialog), the menu does
// as it always does and gives the focus back to its trigger.
import { focusInDialog } from "@/lib/keyboard-focus";

export function menuCloseAutoFocus(own?: (event: Event) => void): (event: Event) => void {
  return (event) => {
    own?.(event);
    if (!event.defaultPrevented && focusInDialog()) event.preventDefault();
  };
}
