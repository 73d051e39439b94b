import * as React from "react";

import { Button } from "@/components/ui/button";
import { reportCrash } from "@/lib/crash-report";

interface ErrorBoundaryProps {
  children: React.ReactNode;
  onReset?: () => void;
}

interface ErrorBoundaryState {
  hasError: boolean;
  error: unknown;
}

function messageOf(error: unknown): string {
  const message = error instanceof Error ? error.message : undefined;
  return message ? message : "An unexpected error occurred.";
}

// Catches errors thrown while its children draw (not those of event handlers
// or of calls that finish later) and shows a recovery screen instead.
export class ErrorBoundary extends React.Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, error: undefined };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: React.ErrorInfo): void {
    console.error("[tavilund] Uncaught error:", error, info.componentStack);
    reportCrash(error, info.componentStack ?? undefined);
  }

  private reset = () => {
    this.setState({ hasError: false, error: undefined });
    this.props.onReset?.();
  };

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div role="alert" className="flex h-screen flex-col items-center justify-center gap-4 p-6 text-center">
        <div className="flex size-12 items-center justify-center rounded-xl bg-destructive/10 text-xl font-bold text-destructive">
          !
        </div>
        <h1 className="text-lg font-semibold">Something went wrong</h1>
        <p className="max-w-md text-sm text-muted-foreground">{messageOf(this.state.error)}</p>
        <div className="flex gap-2">
          <Button size="sm" onClick={this.reset}>
            Try again
          </Button>
          {this.props.onReset && (
            <Button size="sm" variant="outline" onClick={this.reset}>
              Disconnect &amp; reconnect
            </Button>
          )}
        </div>
      </div>
    );
  }
}
