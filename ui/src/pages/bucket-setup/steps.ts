// The wizard's three steps, in order, with what each shows at its top.
import { Database, Shield, UserRound, type LucideIcon } from "lucide-react";

export type Step = "storage" | "security" | "profile";
export const STEPS: readonly Step[] = ["storage", "security", "profile"];

export const STEP_INFO: Record<Step, { label: string; icon: LucideIcon; title: string; description: string }> = {
  storage: {
    label: "Storage",
    icon: Database,
    title: "Connect your storage",
    description:
      "Tavilund stores encrypted files in your own S3-compatible bucket. You stay in control of your data.",
  },
  security: {
    label: "Security",
    icon: Shield,
    title: "Set up encryption",
    description:
      "All files are encrypted before they leave your machine. Share this passphrase with teammates so they can decrypt files.",
  },
  profile: {
    label: "Profile",
    icon: UserRound,
    title: "Almost there",
    description: "Tell your team who you are, and choose where checked-out files are saved.",
  },
};
