// The Settings dialog's last sections: Privacy, Compliance and Legal. Drawn
// only while the dialog is open, so each opening starts afresh.
import { ComplianceSection } from "./ComplianceSection";
import { LegalSection } from "./LegalSection";
import { PrivacySection } from "./PrivacySection";

export function SettingsExtras({ isOpen }: { isOpen: { readonly current: boolean } }) {
  return (
    <>
      <PrivacySection />
      <ComplianceSection isOpen={isOpen} />
      <LegalSection />
    </>
  );
}
