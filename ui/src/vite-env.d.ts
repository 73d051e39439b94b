/// <reference types="vite/client" />

declare const __APP_VERSION__: string;
declare const __CRASH_REPORT_DSN__: string;
declare const __SITE_URL__: string;
