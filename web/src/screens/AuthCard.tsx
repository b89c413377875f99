import type { ReactNode } from "react";

export function AuthCard({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <main className="auth-page">
      <section className="auth-card">
        <h1>{title}</h1>
        {children}
      </section>
    </main>
  );
}
