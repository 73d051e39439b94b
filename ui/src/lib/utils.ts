// `cn` joins class lists (texts, lists, records of class to condition),
// drops empty and false ones, and resolves conflicting utility classes so
// that the last one given wins: every widget passes the screen's own classes
// last.
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
