import { createRoot } from "react-dom/client";
import { ThemeProvider } from "next-themes";

import App from "./App";
import { ThemeReporter } from "./components/ThemeReporter";
import { installKeyboardFocus } from "./lib/keyboard-focus";
import { applyInitialTheme, THEME_KEY } from "./lib/theme";
import "./index.css";

// Before the first paint, so the stored or system theme shows from the start.
applyInitialTheme();
// The keyboard focus never falls to the page under a member's hands, comes
// back after a dialog and always shows its ring when the keyboard moves it.
installKeyboardFocus();

// No StrictMode: its doubled effects would run the automatic connection and
// other start-up calls to the core twice in development.
createRoot(document.getElementById("root")!).render(
  <ThemeProvider attribute="class" defaultTheme="system" enableSystem storageKey={THEME_KEY} disableTransitionOnChange>
    <ThemeReporter />
    <App />
  </ThemeProvider>,
);
