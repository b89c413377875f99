// The dock's spring as a CSS easing: the motion of a damped spring from 0 to 1, sampled into a
// `linear()` timing function, with the time it takes to settle.

export interface Spring {
  stiffness: number;
  damping: number;
  mass: number;
}

export const DOCK_SPRING: Spring = { stiffness: 420, damping: 26, mass: 0.9 };

export function springEasing(spring: Spring, steps = 40): { easing: string; durationMs: number } {
  const dt = 1 / 600;
  let x = 0;
  let v = 0;
  const points: number[] = [];
  let t = 0;
  let settled = 0;
  // Integrate until the spring has stayed within 0.1 % of its target for 50 ms (at most 2 s).
  while (t < 2) {
    const a = (-spring.stiffness * (x - 1) - spring.damping * v) / spring.mass;
    v += a * dt;
    x += v * dt;
    t += dt;
    points.push(x);
    settled = Math.abs(x - 1) < 0.001 && Math.abs(v) < 0.01 ? settled + dt : 0;
    if (settled >= 0.05) break;
  }
  const samples: string[] = [];
  for (let i = 0; i <= steps; i++) {
    const index = Math.min(points.length - 1, Math.round((i / steps) * (points.length - 1)));
    samples.push((i === 0 ? 0 : i === steps ? 1 : points[index]).toFixed(4));
  }
  return { easing: `linear(${samples.join(", ")})`, durationMs: Math.round(t * 1000) };
}
