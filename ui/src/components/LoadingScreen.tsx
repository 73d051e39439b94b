export function LoadingScreen() {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-3" aria-busy="true">
      <div className="flex size-12 items-center justify-center rounded-xl bg-primary text-2xl font-bold text-primary-foreground">
        T
      </div>
      <p className="animate-pulse text-sm text-muted-foreground">Connecting...</p>
    </div>
  );
}
